// Trace levels of component "_MCD": the 26 categories registered with the trace library,
// which keeps trace_levels current; the -d settings gathered before tracing starts; and
// the settings of the "diztrace" request while running, where "all" and "all_but_msgs"
// stand for every category (the I/O-list and message categories staying off).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_trace");

tr_detail_level_t trace_levels[num_trace_levels];
tr_detail_level_t init_trace_levels[num_trace_levels];

#define CAT(name, index, level) {index, const_cast<char *>(name), level, level}
tr_category_description_t trace_categories[num_trace_levels] = {
    CAT("cci", TRC_CCI, 1),       CAT("config", TRC_CONFIG, 1),   CAT("cmdproc", TRC_CMDPROC, 0),
    CAT("dcfg", TRC_DCFG, 1),     CAT("eval", TRC_EVAL, 0),       CAT("evgn", TRC_EVGN, 1),
    CAT("gsi", TRC_GSI, 1),       CAT("init", TRC_INIT, 1),       CAT("insts", TRC_INSTS, 0),
    CAT("iolists", TRC_IOLISTS, 0), CAT("mcp", TRC_MCP, 1),       CAT("msgs", TRC_MSGS, 0),
    CAT("obsv", TRC_OBSV, 0),     CAT("pci", TRC_PCI, 1),         CAT("query", TRC_QUERY, 0),
    CAT("rcv", TRC_RCV, 0),       CAT("rdi", TRC_RDI, 0),         CAT("reg", TRC_REG, 1),
    CAT("rmctrl", TRC_RMCTRL, 1), CAT("routg", TRC_ROUTG, 1),     CAT("rstree", TRC_RSTREE, 0),
    CAT("sami", TRC_SAMI, 0),     CAT("sched", TRC_SCHED, 0),     CAT("sec", TRC_SEC, 1),
    CAT("shm", TRC_SHM, 0),       CAT("sri", TRC_SRI, 0),
};
#undef CAT

namespace {

constexpr size_t kSettingMax = 31;
constexpr unsigned kTraceSize = 0x100000;

int category_of(const std::string &name)
{
    for (const auto &c : trace_categories)
        if (name == c.category_name)
            return static_cast<int>(c.category_id);
    return -1;
}

// Applies one specification; a failure is recorded with its text.
bool apply(const std::string &spec)
{
    const int rc = tr_set_trace_levels_1(spec.c_str());
    if (rc != 0)
        LOG_TRACE_ERR(rc, spec.c_str());
    return rc == 0;
}

void follow_msgs()
{
    if (rsm_trc(TRC_MSGS))
        open_trace_msg_file();
    else
        trc_suspend();
}

} // namespace

int set_initial_trace_level(const char *setting)
{
    const std::string text(setting, strnlen(setting, kSettingMax));
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    unsigned long level = 1;
    if (eq != std::string::npos) {
        const std::string digits = text.substr(eq + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        level = strtoul(digits.c_str(), nullptr, 10);
    }
    const auto value = static_cast<tr_detail_level_t>(level > 255 ? 255 : level);
    if (name == "all" || name == "all_but_msgs") {
        memset(init_trace_levels, value, sizeof init_trace_levels);
        init_trace_levels[TRC_IOLISTS] = 0;
        if (name == "all_but_msgs")
            init_trace_levels[TRC_MSGS] = 0;
        return 0;
    }
    const int c = category_of(name);
    if (c < 0)
        return -1;
    init_trace_levels[c] = value;
    return 0;
}

void trc_enable()
{
    const std::string file = rsm_cluster_path("log/mc/trace");
    int rc = tr_set_filename_1(file.c_str());
    if (rc == 0)
        rc = tr_set_size_1(kTraceSize);
    if (rc == 0)
        rc = tr_register_component_1(RSM_TRACE_COMPONENT, trace_levels, trace_categories, num_trace_levels);
    if (rc != 0) {
        LOG_TRACE_ERR(rc, file.c_str());
        return;
    }
    for (const auto &c : trace_categories) {
        std::string spec = std::string(RSM_TRACE_COMPONENT) + ":" + c.category_name;
        if (init_trace_levels[c.category_id] != 0)
            spec += "=" + std::to_string(init_trace_levels[c.category_id]);
        if (!apply(spec))
            return;
    }
    if (rsm_trc(TRC_MSGS))
        open_trace_msg_file();
}

int trc_set_level(const char *setting)
{
    check_onetime_trace(setting);
    std::string text(setting, strnlen(setting, kSettingMax - 5));
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const bool all = name == "all", all_but_msgs = name == "all_but_msgs";
    if (all || all_but_msgs)
        text = "*" + (eq == std::string::npos ? std::string() : text.substr(eq));
    const int rc = tr_set_trace_levels_1((std::string(RSM_TRACE_COMPONENT) + ":" + text).c_str());
    if (rc != 0)
        return rc;
    if (all || all_but_msgs)
        apply(std::string(RSM_TRACE_COMPONENT) + ":iolists=0");
    if (all_but_msgs)
        apply(std::string(RSM_TRACE_COMPONENT) + ":msgs=0");
    follow_msgs();
    return 0;
}

void rsm_trace_text(int c, const char *prefix, const char *format, ...)
{
    if (!rsm_trc(c))
        return;
    char line[1024];
    va_list a;
    va_start(a, format);
    vsnprintf(line, sizeof line, format, a);
    va_end(a);
    tr_record_printf_1(RSM_TRACE_COMPONENT, "%s: %s", prefix, line);
}
