// The session's locale, as the daemon is told it, and the two converters between the
// client's code set and the protocol's.
#include <string.h>

#include <cu_locale.h>

#include "mc_session.h"

int imc_set_session_i18n_info(imc_sess_t *s)
{
    imc_locale_info_t &li = s->ses_locale_info;
    int rc = cu_get_locale_info_1(&li.cat_count, &li.cat_ids, &li.cat_names, &li.item_count, &li.item_ids,
                                  &li.item_values, &li.codeset);
    if (rc != 0) {
        li = {};
        return rc == 21 ? IMC_SET_ERROR(18) : rc == 22 ? IMC_SET_ERROR(19) : IMC_INTERNAL_ERROR();
    }
    const unsigned utf8 = cu_utf8_is_not_modified_1() && strcmp(li.codeset, "UTF-8") == 0 ? 8 : 0;
    rc = cu_iconv_open_1(li.codeset, utf8, &s->ses_to_proto_iconv);
    if (rc == 0)
        rc = cu_iconv_open_1(li.codeset, utf8 + 1, &s->ses_from_proto_iconv);
    if (rc != 0)
        return rc == 15 ? IMC_SET_ERROR(18) : rc == 16 ? IMC_SET_ERROR(19) : IMC_INTERNAL_ERROR();
    return 0;
}
