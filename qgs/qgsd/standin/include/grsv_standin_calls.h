// What the stand-ins of the daemon's later layers were asked to do, in order, as short
// texts ("PMEvents(0)", "MGSent(ZtheNameServerXY)"): the record the tests of the layers
// that call them read until the real layers land.
#ifndef GRSV_STANDIN_CALLS_H
#define GRSV_STANDIN_CALLS_H

#include <string>
#include <vector>

std::vector<std::string> &grsv_standin_calls();
// Null unless a program that times the layer sets it: then each record of the meta
// groups' news ends with what it returns (a time stamp taken as the news is made, not
// when it is printed).
extern std::string (*grsv_standin_suffix)();
// Null unless a program acts on the news as it is made: then it is called with each
// record of the meta groups' news once it is recorded.
extern void (*grsv_standin_news_hook)(const std::string &);

#endif
