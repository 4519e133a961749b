#include "Version.h"

#include <isa-l.h>

#include "Plugin.h"

#ifdef LOGREPORT_WITH_MIMALLOC
#include <mimalloc.h>
#endif

void PrintVersion(std::ostream& Out) {
  Out << "logreport " << LOGREPORT_VERSION << "\n";
  Out << "plug-in interface version " << kPluginInterfaceVersion << "\n";
  Out << "built with: ISA-L " << ISAL_MAJOR_VERSION << "." << ISAL_MINOR_VERSION << "." << ISAL_PATCH_VERSION
      << " (gzip inflate)";
#ifdef LOGREPORT_WITH_MIMALLOC
  // mi_version() is the library's own, so this names the mimalloc that actually runs; it
  // counts major * 100 + minor * 10 + patch.
  const int V = mi_version();
  Out << ", mimalloc " << V / 100 << "." << V % 100 / 10 << "." << V % 10 << " (allocator)";
#else
  Out << ", without mimalloc (the C library's allocator)";
#endif
  Out << "\n";
}
