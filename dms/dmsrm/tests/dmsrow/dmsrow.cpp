// dmsrow: sets one column in every row of a domain server class's resource table, as an
// administrator changes a setting the class only reads ("MaxNumNodesInDomain"), in the
// daemon's registry tree /var/zt/IW/registry/local_tree.
//   dmsrow set CLASS COLUMN VALUE     e.g. dmsrow set QOR.DmsCtrl MaxNumNodesInDomain 1
// The value is read as the column's type (a signed or unsigned integer of 32 or 64 bits,
// or a string). Exit 0 with the number of rows written on standard output; 1 with a
// message on standard error for bad arguments or a registry failure.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <sr_api.h>

namespace {

const char kTreeDir[] = "/var/zt/IW/registry/local_tree";
const char kMount[] = "/Server";

int usage()
{
    fprintf(stderr, "usage: dmsrow set CLASS COLUMN VALUE\n");
    return 1;
}

bool parseValue(zt_data_type_t type, const char *text, zt_value_t *v)
{
    char *end = nullptr;
    errno = 0;
    memset(v, 0, sizeof(*v));
    switch (type) {
    case ZT_INT32: {
        const long long n = strtoll(text, &end, 0);
        if (n < INT32_MIN || n > INT32_MAX)
            return false;
        v->val_int32 = static_cast<zt_int32_t>(n);
        break;
    }
    case ZT_UINT32: {
        if (*text == '-')
            return false;
        const unsigned long long n = strtoull(text, &end, 0);
        if (n > UINT32_MAX)
            return false;
        v->val_uint32 = static_cast<zt_uint32_t>(n);
        break;
    }
    case ZT_INT64:
        v->val_int64 = strtoll(text, &end, 0);
        break;
    case ZT_UINT64:
        if (*text == '-')
            return false;
        v->val_uint64 = strtoull(text, &end, 0);
        break;
    case ZT_CHAR_PTR:
        v->ptr_char = const_cast<char *>(text);
        return true;
    default:
        return false;
    }
    return errno == 0 && end && end != text && *end == '\0';
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 || strcmp(argv[1], "set") != 0)
        return usage();
    const std::string cls = argv[2];
    const char *column = argv[3];
    // "QOR.DmsCtrl" -> "/Server/QOR/DmsCtrl/Resources"; a name of one dot, no slash.
    const size_t dot = cls.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == cls.size() || cls.find('/') != std::string::npos ||
        cls.find('.', dot + 1) != std::string::npos)
        return usage();
    const std::string path = std::string(kMount) + "/" + cls.substr(0, dot) + "/" + cls.substr(dot + 1) + "/Resources";

    sr_opaque_handle_t tree = 0, table = 0;
    int rc = sr_open_tree(&tree, 0, 0);
    if (rc == 0)
        rc = sr_mount_local_tree(tree, kMount, kTreeDir, 0);
    if (rc == 0)
        rc = sr_open_table(tree, path.c_str(), 0, &table);
    if (rc != 0) {
        fprintf(stderr, "dmsrow: cannot open %s in %s: registry code %d\n", path.c_str() + strlen(kMount), kTreeDir,
                rc);
        sr_close_tree(tree);
        return 1;
    }
    sr_table_metadata_t *meta = nullptr;
    rc = sr_get_table_metadata(table, 1, &meta);
    zt_data_type_t type = ZT_UNKNOWN;
    unsigned int rows = 0;
    if (rc == 0) {
        rows = meta->number_of_rows;
        for (unsigned int i = 0; i < meta->number_of_columns; ++i)
            if (strcmp(meta->column_definitions[i].name, column) == 0)
                type = meta->column_definitions[i].type;
        sr_free_table_metadata(meta);
    }
    zt_value_t value;
    if (rc != 0 || type == ZT_UNKNOWN || !parseValue(type, argv[4], &value)) {
        if (rc != 0)
            fprintf(stderr, "dmsrow: registry code %d\n", rc);
        else if (type == ZT_UNKNOWN)
            fprintf(stderr, "dmsrow: no column %s in %s\n", column, cls.c_str());
        else
            fprintf(stderr, "dmsrow: %s is not a value of column %s\n", argv[4], column);
        sr_close_tree(tree);
        return 1;
    }
    for (unsigned int i = 0; i < rows && rc == 0; ++i)
        rc = sr_set_field_by_index(table, static_cast<int>(i), column, &value, type);
    sr_close_tree(tree);
    if (rc != 0) {
        fprintf(stderr, "dmsrow: writing %s: registry code %d\n", column, rc);
        return 1;
    }
    printf("%u\n", rows);
    return 0;
}
