#ifndef LOGREPORT_READERS_FORMATDEFINITION_H
#define LOGREPORT_READERS_FORMATDEFINITION_H

#include "KeyedLine.h"
#include "Layout.h"
#include "LogFormat.h"

// What a format's lines are read with, beyond its family: the layout of a Layout format, the
// key map of a Json or Ltsv one. Made once per table entry (on first use) or per custom format.
struct FormatDefinition {
  FormatFamily Family = FormatFamily::None;
  LineLayout Layout;
  KeyMap Keys;
};

#endif  // LOGREPORT_READERS_FORMATDEFINITION_H
