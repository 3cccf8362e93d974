// System information: uname at construction, the release file's first line at each
// call. The release file is read directly rather than through a shell pipeline: the
// words it yields are the ones `awk '{print $5" "$6}'` prints of that line.
#include "SystemInfo.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

constexpr const char *RELEASE_FILE = "/etc/redhat-release";
constexpr const char *NYL_VERSION = "1.2.0.0";
// A pipeline's output was read as one line of at most this many characters.
constexpr size_t LINE_MAX_CHARS = 255;

// The firmware's device-tree properties; this platform has no firmware interface.
bool firmware_property(const char * /*name*/, std::string &value)
{
    value.clear();
    return false;
}

} // namespace

SystemInfo::SystemInfo()
{
    memset(&_machine_info, 0, sizeof _machine_info);
    uname(&_machine_info);
    _machine_type = strcmp(_machine_info.sysname, "Linux") == 0 ? REDHAT : QOR;
}

int SystemInfo::getLPARId(std::string &out) const
{
    if (!known())
        return 1;
    out.clear();
    if (_machine_type == REDHAT)
        return 0;
    return firmware_property("qor,partition-no", out) ? 0 : 1;
}

namespace {
int property_from(const char *name, size_t from, std::string &out)
{
    std::string v;
    out.clear();
    if (!firmware_property(name, v))
        return 1;
    out = v.size() > from ? v.substr(from) : std::string();
    return 0;
}
} // namespace

int SystemInfo::getMachineType(std::string &out) const
{
    if (!known())
        return 1;
    out.clear();
    return _machine_type == REDHAT ? 0 : property_from("system-id", 4, out);
}

int SystemInfo::getMachineModel(std::string &out) const
{
    if (!known())
        return 1;
    out.clear();
    return _machine_type == REDHAT ? 0 : property_from("model", 4, out);
}

int SystemInfo::getSerialNumber(std::string &out) const
{
    if (!known())
        return 1;
    out.clear();
    return _machine_type == REDHAT ? 0 : property_from("system-id", 6, out);
}

int SystemInfo::getMTMS(std::string &out) const
{
    if (!known())
        return 1;
    out.clear();
    if (_machine_type == REDHAT)
        return 0;
    std::string model, serial;
    if (getMachineModel(model) != 0)
        return 0;
    getSerialNumber(serial);
    out = model + "*" + serial;
    return 0;
}

int SystemInfo::getOSType(std::string &out) const
{
    if (!known())
        return 1;
    out = _machine_info.sysname;
    return 0;
}

int SystemInfo::getOSVersion(std::string &out) const
{
    if (!known())
        return 1;
    if (_machine_type == QOR) {
        out = std::string(_machine_info.version) + "." + _machine_info.release;
        return 0;
    }
    out.clear();
    FILE *f = fopen(RELEASE_FILE, "re");
    if (f == nullptr)
        return 0; // no file: the pipeline printed nothing
    std::string line;
    int c;
    bool any = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line += static_cast<char>(c);
    }
    fclose(f);
    if (!any)
        return 0;
    // awk's default fields: runs of blanks and tabs separate, leading ones are skipped.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            ++j;
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j;
    }
    out = (words.size() > 4 ? words[4] : "") + " " + (words.size() > 5 ? words[5] : "");
    if (out.size() > LINE_MAX_CHARS)
        out.resize(LINE_MAX_CHARS);
    return 0;
}

int SystemInfo::getOSDistribution(std::string &out) const
{
    if (!known())
        return 1;
    out = _machine_type == REDHAT ? "RedHat" : "QOR";
    return 0;
}

int SystemInfo::getOSKernel(std::string &out) const
{
    if (!known())
        return 1;
    // On ORX the base-system kernel package's level; no such package lister here.
    out = _machine_type == REDHAT ? _machine_info.release : "";
    return 0;
}

int SystemInfo::getNYL_ClientVersion(std::string &out) const
{
    if (!known())
        return 1;
    out = NYL_VERSION;
    return 0;
}

int SystemInfo::getNYL_CoreVersion(std::string &out) const
{
    if (!known())
        return 1;
    out = NYL_VERSION;
    return 0;
}
