#ifndef LOGREPORT_APP_VERSION_H
#define LOGREPORT_APP_VERSION_H

#include <ostream>

// What --version prints: the program's version, the version of the plug-in interface that
// modules must be built against, and the optional parts built in (with their versions).
void PrintVersion(std::ostream& Out);

#endif  // LOGREPORT_APP_VERSION_H
