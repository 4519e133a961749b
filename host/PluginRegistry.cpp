/*
 * Keeps the program's one list of plug-in descriptors in registration order and answers look-ups
 * by walking it. Register puts a descriptor through its checks in turn and appends a copy only if
 * all of them pass. Its duplicate check uses the same Find that callers use, so a name that can be
 * looked up cannot be registered again.
 */
#include "PluginRegistry.h"

#include <algorithm>
#include <iostream>

#include "QDString.h"

PluginRegistry& PluginRegistry::Instance() {
  // Built on the first call, so even a static initializer can register a descriptor.
  static PluginRegistry Registry;
  return Registry;
}

namespace {

bool SameName(const char* A, const char* B) { return String(A).iCompare(String(B)) == 0; }

String SourceOf(const PluginDesc& D) {
  const String& Path = D.PluginSourcePath.GetDecodedName();
  return Path.Length() > 0 ? Path : String("(built in)");
}

}  // namespace

int PluginRegistry::Register(const PluginDesc& D, int InterfaceVersion) {
  if (InterfaceVersion != kPluginInterfaceVersion) {
    // Its classes may be laid out otherwise than the host's: nothing of it may be called.
    Refused++;
    std::cerr << "logreport: plug-in \"" << (D.Name != nullptr ? D.Name : "") << "\" from " << SourceOf(D)
              << " was built against plug-in interface version " << InterfaceVersion
              << ", but this logreport has version " << kPluginInterfaceVersion
              << "; it was not registered (rebuild the module against this logreport's headers)\n";
    return 0;
  }
  // Tested before Find, so every stored descriptor has a non-empty name for SameName to compare.
  if (D.Name == nullptr || D.Name[0] == '\0') {
    std::cerr << "logreport: warning: a plug-in without a name from " << SourceOf(D) << " was not registered\n";
    return 0;
  }
  if (const PluginDesc* Known = Find(D.Name)) {
    std::cerr << "logreport: warning: plug-in \"" << D.Name << "\" from " << SourceOf(D)
              << " is already registered from " << SourceOf(*Known) << "; the second registration is ignored\n";
    return 0;
  }
  // Each copy has its own heap allocation, so pointers already handed out stay valid when the
  // vector grows.
  Descriptors.push_back(std::make_unique<PluginDesc>(D));
  return 1;
}

const PluginDesc* PluginRegistry::Find(const char* Name) const {
  if (Name == nullptr) return nullptr;
  for (const auto& D : Descriptors) {
    if (SameName(D->Name, Name)) return D.get();
  }
  return nullptr;
}

std::vector<const PluginDesc*> PluginRegistry::FindByType(Plugin::PluginType T) const {
  std::vector<const PluginDesc*> Found;
  for (const auto& D : Descriptors) {
    if (D->Type == T) Found.push_back(D.get());
  }
  // The sort must be stable to keep registration order among equals: A, B and C with priorities 5,
  // 9 and 5 come out as B, A, C.
  std::stable_sort(Found.begin(), Found.end(),
                   [](const PluginDesc* A, const PluginDesc* B) { return A->Priority > B->Priority; });
  return Found;
}

std::vector<const PluginDesc*> PluginRegistry::GetAll() const {
  std::vector<const PluginDesc*> All;
  for (const auto& D : Descriptors) All.push_back(D.get());
  return All;
}
