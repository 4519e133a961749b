/*
 * Implements the base classes plug-ins derive from and the descriptor that stands for a plug-in in
 * the registry. On construction a descriptor asks the dynamic linker which file holds its create
 * function, and RegisterPlugin then hands it to the registry, which stores a copy. A plug-in
 * instance looks up its descriptor by name in that registry, so registration has to come before
 * the instance is constructed. An instance whose name is not found there shares one placeholder
 * descriptor.
 */
#include "Plugin.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "AccessFormatPlugin.h"
#include "PagePlugin.h"
#include "PluginRegistry.h"
#include "VarTable.h"

namespace {

// The descriptor of instances whose class was never registered (built directly, as tests
// and host-internal plug-ins do).
PluginDesc& UnregisteredDescriptor() {
  static char NoName[] = "";
  // The null create function makes the constructor return before it looks for a source file, so
  // this descriptor's path and URL stay empty.
  static PluginDesc D(nullptr, NoName, Plugin::NONE, 0, nullptr, 0);
  return D;
}

PluginDesc& DescriptorFor(const String& Name) {
  const PluginDesc* D = PluginRegistry::Instance().Find(Name.GetChars());
  return D != nullptr ? const_cast<PluginDesc&>(*D) : UnregisteredDescriptor();
}

// A path as a file: URL, every byte outside the unreserved set and '/' percent-encoded.
String FileURL(const char* Path) {
  static const char Hex[] = "0123456789ABCDEF";
  String URL("file://");
  // The bytes are read as unsigned so that C >> 4 stays within 0 to 15 for bytes above 127 too; a
  // space (0x20) becomes %20.
  for (const unsigned char* P = reinterpret_cast<const unsigned char*>(Path); *P; P++) {
    const unsigned char C = *P;
    const bool Plain = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
                       C == '.' || C == '_' || C == '~' || C == '/';
    if (Plain) {
      URL.cat(reinterpret_cast<const char*>(P), 1);
    } else {
      const char Escaped[3] = {'%', Hex[C >> 4], Hex[C & 15]};
      URL.cat(Escaped, 3);
    }
  }
  return URL;
}

}  // namespace

Plugin::Plugin(const String& N) : UpdateFreq(0), Name(N), Descriptor(DescriptorFor(N)) {}

Plugin::~Plugin() {}

// A null table or a missing key leaves UpdateFreq as it was, while a key whose value gives no
// integer resets it to 0.
void Plugin::LoadSettings(Table<CSString, VTExp*>* Params) {
  if (Params == nullptr) return;
  const CSString Key("UpdateFreq");
  if (!Params->InTable(Key)) return;
  const VTExp* E = (*Params)[Key];
  int Value = 0;
  UpdateFreq = (E != nullptr && E->GetIntValue(&Value)) ? Value : 0;
}

void Plugin::LoadState(Serialize&) {}
void Plugin::SaveState(Serialize&) {}
void Plugin::ResetState() {}
String Plugin::GetName() const { return Name; }
String Plugin::GetPluginFullName() const { return Name; }
Plugin::PluginType Plugin::GetType() const { return NONE; }

PagePlugin::PagePlugin(const String& N) : Plugin(N), Flags(FClear), NumAccesses(0) {}

PagePlugin::~PagePlugin() {}

String PagePlugin::GetPluginFullName() const { return FullName.Length() > 0 ? FullName : Name; }

void PagePlugin::ProcessAccess(AccessFormatPlugin&) {
  // Stops at INT_MAX, because overflowing a signed int is undefined.
  if (NumAccesses < INT_MAX) NumAccesses++;
}

int PagePlugin::ValidateName(String& N) { return N.iCompare(Name) == 0 ? 1 : 0; }

void* PagePlugin::GetExtension(const char*) { return nullptr; }

PluginDesc::PluginDesc(CreateFunction Create, char* N, Plugin::PluginType T, int V, CreateDataFunction CreateData,
                       int P)
    : CreateInstance(Create), CreateInstanceData(CreateData), Priority(P), Name(N), Type(T), Version(V) {
  if (Create == nullptr) return;
  void* Address = nullptr;
  // Copies the pointer's bytes because dladdr takes an object pointer, and C++ does not promise a
  // cast from a function pointer to one.
  std::memcpy(&Address, &Create, sizeof Address);
  Dl_info Info;
  if (dladdr(Address, &Info) == 0 || Info.dli_fname == nullptr || Info.dli_fname[0] == '\0') return;
  // With a null buffer realpath allocates the result, which has to be freed here; if it fails, the
  // path is used as the linker reported it.
  char* Resolved = realpath(Info.dli_fname, nullptr);
  const char* Path = Resolved != nullptr ? Resolved : Info.dli_fname;
  try {
    PluginSourcePath = QDFilename(String(Path));
    PluginSourceURL = FileURL(Path);
  } catch (...) {
    std::free(Resolved);
    throw;
  }
  std::free(Resolved);
}

// The source path and URL are copied, not looked up again. Name is copied as a pointer, so its
// characters must outlive every copy.
PluginDesc::PluginDesc(const PluginDesc& D)
    : Object(D),
      CreateInstance(D.CreateInstance),
      CreateInstanceData(D.CreateInstanceData),
      Priority(D.Priority),
      Name(D.Name),
      PluginSourcePath(D.PluginSourcePath),
      PluginSourceURL(D.PluginSourceURL),
      Type(D.Type),
      Version(D.Version) {}

PluginDesc::~PluginDesc() {}

int PluginDesc::RegisterPlugin(int InterfaceVersion) const {
  return PluginRegistry::Instance().Register(*this, InterfaceVersion);
}

// Passes 0 as the version, not Register's default argument, so the version check still applies to
// a caller that states none.
int PluginDesc::RegisterPlugin() const { return PluginRegistry::Instance().Register(*this, 0); }

// Orders by name, ignoring letter case, then by the numeric value of the type. O must be a
// PluginDesc, as the cast is unchecked.
int PluginDesc::Compare(const Object& O) const {
  const PluginDesc& D = static_cast<const PluginDesc&>(O);
  const int ByName = String(Name).iCompare(String(D.Name));
  if (ByName != 0) return ByName;
  return Type > D.Type ? 1 : (Type == D.Type ? 0 : -1);
}

std::ostream& PluginDesc::print(std::ostream& o) const {
  o << (Name != nullptr ? Name : "") << " (type " << static_cast<int>(Type) << ", version " << Version << ", priority "
    << Priority << ")";
  if (PluginSourcePath.GetDecodedName().Length() > 0) o << " from " << PluginSourcePath;
  return o;
}
