/* The record of a ZT::ZT::contact_t object, which ZT::MC::start_session reads: the
 * contact array the record owns (with a copy of each name) and its length.
 *
 * ZT::MC reaches contactperl's records only through the lookup function that
 * contactperl's bootstrap leaves in the interpreter's PL_modglobal under
 * ZT_PERL_CONTACTS_KEY: it answers the record behind an object's address when
 * contactperl holds it, else null, so that no other scalar is read as a contact list.
 */
#ifndef ZT_CONTACT_REC_H
#define ZT_CONTACT_REC_H

#include <mc_api.h>

typedef struct zt_perl_contacts {
    zt_contact_t *array; /* null until set_array_count */
    zt_uint32_t count;
} zt_perl_contacts_t;

#define ZT_PERL_CONTACTS_KEY "ZT::ZT::contact_t lookup"

typedef zt_perl_contacts_t *(*zt_perl_contacts_lookup_t)(const void *record);

#endif /* ZT_CONTACT_REC_H */
