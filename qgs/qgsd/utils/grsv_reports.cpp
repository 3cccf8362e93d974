// The table of the higher layers' reports, filled at start-up and read by the runtime.
#include <grsv_reports.h>

GRSVReports &grsv_reports()
{
    static GRSVReports reports;
    return reports;
}
