// Prints the size of every controller packet and object record and the offset of each
// field, as "record size N" and "record.field N", for layout.py to compare with the
// layouts it computes from the field lists.
#include <cstddef>
#include <cstdio>
#include <initializer_list>

#include <svcobj.h>

// The # operator turns the argument into text and the neighbouring literals join, so SIZE(demnreq)
// prints "demnreq size " and the number. Writing "struct t" reaches the structure even where a
// function or variable has the same name.
#define SIZE(t) printf(#t " size %zu\n", sizeof(struct t))
// offsetof gives a size_t, hence %zu. A field that is renamed in the header stops the build here,
// while one that is added goes unprinted until it gets its own OFF.
#define OFF(t, f) printf(#t "." #f " %zu\n", offsetof(struct t, f))

// Nothing is judged here: the program prints and returns 0, and a wrong layout shows only when the
// output is compared.
int main()
{
    SIZE(demnreq); OFF(demnreq, action); OFF(demnreq, dversion); OFF(demnreq, pid); OFF(demnreq, subsysname);
    SIZE(svcextreq); OFF(svcextreq, xuname); OFF(svcextreq, xupass); OFF(svcextreq, xlen); OFF(svcextreq, xdata);
    SIZE(start); OFF(start, envlen); OFF(start, parmlen); OFF(start, rstrt); OFF(start, parm);
    SIZE(startx); OFF(startx, envlen); OFF(startx, parmlen); OFF(startx, rstrt); OFF(startx, extreq);
    OFF(startx, parm);
    SIZE(stopstat); OFF(stopstat, parm1); OFF(stopstat, parm2);
    SIZE(stopstatx); OFF(stopstatx, parm1); OFF(stopstatx, parm2); OFF(stopstatx, extreq);
    SIZE(sndreq); OFF(sndreq, replen); OFF(sndreq, reqlen); OFF(sndreq, req);
    SIZE(hvn); OFF(hvn, svrpid); OFF(hvn, stat);
    SIZE(svchdr); OFF(svchdr, retaddr); OFF(svchdr, dversion); OFF(svchdr, cont);
    SIZE(subreq); OFF(subreq, object); OFF(subreq, action); OFF(subreq, parm1); OFF(subreq, parm2);
    OFF(subreq, objname);
    SIZE(subxreq); OFF(subxreq, extreq);
    // Offsets are relative to the record named. The place of subreq.action inside svcreq is
    // therefore the offset of svcreq.subreq plus the offset of subreq.action printed above.
    SIZE(svcreq); OFF(svcreq, subreq);
    SIZE(svcxreq); OFF(svcxreq, subxreq);
    SIZE(svrreply); OFF(svrreply, rtncode); OFF(svrreply, objtype); OFF(svrreply, objtext); OFF(svrreply, objname);
    OFF(svrreply, rtnmsg);
    SIZE(svcrep); OFF(svcrep, svrreply);
    SIZE(statcode); OFF(statcode, objtype); OFF(statcode, status); OFF(statcode, objtext); OFF(statcode, objname);
    SIZE(statrep); OFF(statrep, statcode);
    SIZE(svcverrep); OFF(svcverrep, rtncode); OFF(svcverrep, dversion);
    SIZE(strtreply); OFF(strtreply, pid); OFF(strtreply, subsysname);
    SIZE(svctcphdr); OFF(svctcphdr, hdrlen); OFF(svctcphdr, pktlen); OFF(svctcphdr, cryptmeth);
    SIZE(SVCsubsys); OFF(SVCsubsys, _id); OFF(SVCsubsys, _reserved); OFF(SVCsubsys, _scratch);
    OFF(SVCsubsys, subsysname); OFF(SVCsubsys, synonym); OFF(SVCsubsys, cmdargs); OFF(SVCsubsys, path);
    OFF(SVCsubsys, uid); OFF(SVCsubsys, auditid); OFF(SVCsubsys, standin); OFF(SVCsubsys, standout);
    OFF(SVCsubsys, standerr); OFF(SVCsubsys, action); OFF(SVCsubsys, multi); OFF(SVCsubsys, contact);
    OFF(SVCsubsys, svrkey); OFF(SVCsubsys, svrmtype); OFF(SVCsubsys, priority); OFF(SVCsubsys, signorm);
    OFF(SVCsubsys, sigforce); OFF(SVCsubsys, display); OFF(SVCsubsys, waittime); OFF(SVCsubsys, grpname);
    SIZE(SVCsubsvr); OFF(SVCsubsvr, sub_type); OFF(SVCsubsvr, subsysname); OFF(SVCsubsvr, sub_code);
    SIZE(SVCnotify); OFF(SVCnotify, notifyname); OFF(SVCnotify, notifymethod);
    SIZE(SVCextmeth); OFF(SVCextmeth, action); OFF(SVCextmeth, subsysname); OFF(SVCextmeth, method);
    OFF(SVCextmeth, methargs); OFF(SVCextmeth, user);
    // The store's own descriptors must say the same as the structures.
    for (const VMQ_Class *c : {&SVCsubsys_CLASS, &SVCsubsvr_CLASS, &SVCnotify_CLASS, &SVCextmeth_CLASS}) {
        // structsize comes from the descriptor and the SIZE lines from sizeof, so the two numbers
        // are independent statements about one structure and can be compared.
        printf("%s descsize %d\n", c->classname, c->structsize);
        // Each element line carries the word "desc" and then type, offset and size, which keeps it
        // distinct from an OFF line for the same field.
        for (int i = 0; i < c->nelem; ++i)
            printf("%s.%s desc %d %d %d\n", c->classname, c->elem[i].fieldname, c->elem[i].type,
                   c->elem[i].offset, c->elem[i].size);
    }
    return 0;
}
