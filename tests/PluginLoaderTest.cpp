// The plug-in spine as the program uses it: the real PPErrors module loaded with dlopen
// through ModuleLoader, its descriptor read from the registry and its instances driven only
// through the Plugin and PagePlugin interfaces.  This binary does not link the plug-in's code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleLoader.h"
#include "PagePlugin.h"
#include "Plugin.h"
#include "PluginRegistry.h"
#include "PluginTestSupport.h"
#include "QDString.h"
#include "VarTable.h"

#ifndef PPERRORS_MODULE
#error "PPERRORS_MODULE must name the built PPErrors module"
#endif
#ifndef OTHER_INTERFACE_MODULE
#error "OTHER_INTERFACE_MODULE must name the test module built against another interface version"
#endif
#ifndef NO_PLUGIN_MODULE
#error "NO_PLUGIN_MODULE must name the test module that registers nothing"
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string. A failure
  // throws, so no test goes on with a path that was never created.
  TempDir() {
    std::string Pattern = (fs::temp_directory_path() / "logreport-test-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Path = Pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing, since an exception leaving a
    // destructor ends the process. Symbolic links are removed as links, so the built module that
    // StartUp links to is left alone.
    std::error_code E;
    fs::remove_all(Path, E);
  }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& Name) const { return (Path / Name).string(); }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file, so the path returned can be given to dlopen at once.
  std::string Write(const std::string& Name, const std::string& Text) const {
    std::ofstream(File(Name), std::ios::binary) << Text;
    return File(Name);
  }

  fs::path Path;
};

// canonical resolves symbolic links and throws when the path does not exist. The tests need it
// because a descriptor is compared by the real file, not by the name it was loaded under.
std::string RealPath(const std::string& P) { return fs::canonical(P).string(); }

// True when the dynamic loader holds the module of that path; loads nothing.
bool IsLoaded(const std::string& Path) {
  // With RTLD_NOLOAD a handle comes back only for a module that is resident already, but it still
  // raises the module's reference count. The dlclose below gives that reference back; without it
  // the check itself would keep the module loaded.
  void* H = dlopen(Path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (H == nullptr) return false;
  dlclose(H);
  return true;
}

// A file: URL back to the path it names; "" when it is not one.
std::string PathOfFileURL(const std::string& URL) {
  const std::string Scheme = "file://";
  if (URL.compare(0, Scheme.size(), Scheme) != 0) return "";
  std::string Path;
  for (std::size_t i = Scheme.size(); i < URL.size(); i++) {
    // Two digits must follow the percent sign; one nearer to the end is copied as it stands. "%C3"
    // becomes the single byte 0xC3, and i moves by 2 here and by 1 in the loop, past the whole
    // escape.
    if (URL[i] == '%' && i + 2 < URL.size()) {
      Path += static_cast<char>(std::stoi(URL.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      Path += URL[i];
    }
  }
  return Path;
}

// The program's start-up, done once per process because a module that registered stays
// loaded: the plug-in directory holds a file that only pretends to be a module, named so
// that it comes first, and the real PPErrors module.
struct StartUp {
  StartUp() {
    Dir.Write("0-not-a-module.so", "this is a text file, not a shared object\n");
    // A link, not a copy: Linux's dynamic loader recognises a file by its inode, so a later load
    // or IsLoaded check of PPERRORS_MODULE finds this same module.
    fs::create_symlink(PPERRORS_MODULE, Dir.File("PPErrors.so"));
    std::ostringstream M;
    ::testing::internal::CaptureStderr();
    // Standard error is captured around the load alone, which keeps the registry's warnings apart
    // from the messages the loader writes to M.
    Results = ModuleLoader::LoadDirectory(Dir.Path.string(), M);
    Warnings = ::testing::internal::GetCapturedStderr();
    Messages = M.str();
  }

  TempDir Dir;
  std::vector<ModuleLoadResult> Results;
  std::string Messages;  // the loader's
  std::string Warnings;  // the registry's, on standard error
};

// The static is built by the first caller, so each test that starts here works alone and in any
// order, while the modules are loaded once per process.
const StartUp& Loaded() {
  static const StartUp S;
  return S;
}

// Gives the registry's own descriptor, not a copy, so tests can compare its address. It throws
// instead of returning null, which lets callers use the reference unchecked.
const PluginDesc& PageErrorsDesc() {
  Loaded();
  const PluginDesc* D = PluginRegistry::Instance().Find("PageErrors");
  if (D == nullptr) throw std::runtime_error("PageErrors is not registered");
  return *D;
}

// The caller owns the result. An object that is not a PagePlugin is deleted through its Plugin
// base and null is returned, so callers check for null before using it.
std::unique_ptr<PagePlugin> NewInstance() {
  Plugin* P = PageErrorsDesc().CreateInstance();
  PagePlugin* Page = dynamic_cast<PagePlugin*>(P);
  if (Page == nullptr) delete P;
  return std::unique_ptr<PagePlugin>(Page);
}

TEST(ModuleLoaderTest, DirectoryWithABrokenFileStillLoadsTheModule) {
  const StartUp& S = Loaded();
  // This is an ASSERT because the elements are indexed below. There is one result per file in name
  // order, the failed one included.
  ASSERT_EQ(2u, S.Results.size());

  const ModuleLoadResult& Bad = S.Results[0];
  EXPECT_EQ(S.Dir.File("0-not-a-module.so"), Bad.Path);
  EXPECT_FALSE(Bad.Loaded);
  EXPECT_EQ(0, Bad.Registered);
  EXPECT_FALSE(Bad.Error.empty());
  EXPECT_THAT(S.Messages, HasSubstr(S.Dir.File("0-not-a-module.so")));

  const ModuleLoadResult& Good = S.Results[1];
  EXPECT_EQ(S.Dir.File("PPErrors.so"), Good.Path);
  EXPECT_TRUE(Good.Loaded);
  EXPECT_EQ(1, Good.Registered);
  EXPECT_EQ("", Good.Error);
  // The loader stays silent about a module that loaded well, and an empty Warnings shows that the
  // registry had nothing against it either.
  EXPECT_THAT(S.Messages, ::testing::Not(HasSubstr("PPErrors.so")));
  EXPECT_EQ("", S.Warnings);
}

TEST(ModuleLoaderTest, RegistersExactlyOnePageErrorsDescriptor) {
  Loaded();
  const PluginRegistry& R = PluginRegistry::Instance();
  // The count is 1 in any test order because the other tests that load modules check that they
  // leave the registry as it was.
  ASSERT_EQ(1, R.GetCount());
  const PluginDesc& D = *R.GetAll()[0];
  EXPECT_STREQ("PageErrors", D.Name);
  EXPECT_EQ(100, D.Version);
  EXPECT_EQ(-1, D.Priority);
  EXPECT_EQ(PagePlugin::GetPluginType(), D.Type);
  EXPECT_NE(nullptr, D.CreateInstance);
  EXPECT_NE(nullptr, D.CreateInstanceData);

  // Lookup ignores case, and the address shows that it finds the registered descriptor itself.
  EXPECT_EQ(&D, R.Find("pageerrors"));
  const std::vector<const PluginDesc*> Pages = R.FindByType(PagePlugin::GetPluginType());
  ASSERT_EQ(1u, Pages.size());
  EXPECT_EQ(&D, Pages[0]);
}

TEST(ModuleLoaderTest, DescriptorNamesTheModuleFile) {
  const PluginDesc& D = PageErrorsDesc();
  const std::string Path = ToStd(D.PluginSourcePath.GetDecodedName());
  ASSERT_FALSE(Path.empty());
  EXPECT_EQ('/', Path[0]);
  // StartUp loaded the module through a link in its temporary directory, yet the descriptor has to
  // name the file behind that link.
  EXPECT_EQ(RealPath(PPERRORS_MODULE), Path);
  const std::string URL = ToStd(D.PluginSourceURL);
  EXPECT_THAT(URL, ::testing::StartsWith("file:///"));
  EXPECT_EQ(Path, PathOfFileURL(URL));
}

TEST(ModuleLoaderTest, DescriptorCopiesOwnTheirPathAndURL) {
  const PluginDesc& D = PageErrorsDesc();
  const std::string Path = ToStd(D.PluginSourcePath.GetDecodedName());
  const std::string URL = ToStd(D.PluginSourceURL);

  PluginDesc Local(D);
  EXPECT_EQ(D.CreateInstance, Local.CreateInstance);
  EXPECT_EQ(D.CreateInstanceData, Local.CreateInstanceData);
  EXPECT_EQ(D.Priority, Local.Priority);
  // Name is compared as a pointer, so a copy shares the name text with its original. The path and
  // the URL are compared by content, as each copy must own those.
  EXPECT_EQ(D.Name, Local.Name);
  EXPECT_EQ(D.Type, Local.Type);
  EXPECT_EQ(D.Version, Local.Version);
  EXPECT_EQ(Path, ToStd(Local.PluginSourcePath.GetDecodedName()));
  EXPECT_EQ(URL, ToStd(Local.PluginSourceURL));

  // Survivor is copied from an object that is then deleted. If the copy only shared the path and
  // URL buffers, the checks after the delete would read freed memory.
  auto* Heap = new PluginDesc(Local);
  PluginDesc Survivor(*Heap);
  delete Heap;
  EXPECT_EQ(Path, ToStd(Survivor.PluginSourcePath.GetDecodedName()));
  EXPECT_EQ(URL, ToStd(Survivor.PluginSourceURL));
  EXPECT_EQ(Path, ToStd(D.PluginSourcePath.GetDecodedName()));
  EXPECT_EQ(0, Survivor.Compare(D));
}

// A module path with blanks, a percent sign and non-ASCII bytes must still make a file:
// URL that names it and holds none of them raw.
TEST(ModuleLoaderTest, SourceURLEncodesUnusualPaths) {
  TempDir Dir;
  // Each odd part would break a careless URL: a raw "%41" would decode to "A", and "#" and "?"
  // would begin a fragment and a query. Encoded, "%41" becomes "%2541", which decodes back to
  // "%41".
  const fs::path Sub = Dir.Path / "mod dir %41 \xc3\xa9#?";
  fs::create_directory(Sub);
  const std::string Module = (Sub / "probe module.so").string();
  // The module is copied because a link would resolve to the built file, whose path has none of
  // these characters.
  fs::copy_file(NO_PLUGIN_MODULE, Module);
  void* H = dlopen(Module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, H) << dlerror();
  // The function's address is the only constructor argument that leads to the module, so the
  // descriptor has to find the path from it. The function is not called here.
  void* Symbol = dlsym(H, "LogreportTestModuleWithoutPlugins");
  ASSERT_NE(nullptr, Symbol);
  PluginDesc::CreateFunction Create = nullptr;
  // C++ does not promise a cast from an object pointer to a function pointer, so the bytes of the
  // address are copied instead.
  std::memcpy(&Create, &Symbol, sizeof Create);
  static char Name[] = "SourceProbe";
  {
    // The inner block ends this descriptor before dlclose, so it does not outlive the module its
    // function pointer leads into.
    const PluginDesc D(Create, Name, Plugin::NONE, 1, nullptr, 0);
    const std::string Path = ToStd(D.PluginSourcePath.GetDecodedName());
    const std::string URL = ToStd(D.PluginSourceURL);
    EXPECT_EQ(RealPath(Module), Path);
    EXPECT_EQ(Path, PathOfFileURL(URL));
    EXPECT_THAT(URL, HasSubstr("mod%20dir%20%2541%20%C3%A9%23%3F/probe%20module.so"));
    // A non-ASCII byte fails whether char is signed or not: 0xC3 is negative in the first case and
    // above 0x7f in the second. A blank, 0x20, fails the lower bound.
    for (const char C : URL) EXPECT_TRUE(C > 0x20 && C < 0x7f) << URL;
  }
  dlclose(H);
}

TEST(PageErrorsModuleTest, CreateInstanceGivesAnEmptyPageErrorsInstance) {
  const PluginDesc& D = PageErrorsDesc();
  std::unique_ptr<Plugin> P(D.CreateInstance());
  ASSERT_NE(nullptr, P);
  EXPECT_EQ("PageErrors", ToStd(P->GetName()));
  EXPECT_EQ(PagePlugin::GetPluginType(), P->GetType());
  // The instance refers to the very descriptor in the registry, not to an equal copy.
  EXPECT_EQ(&D, &P->GetDescriptor());
  auto* Page = dynamic_cast<PagePlugin*>(P.get());
  ASSERT_NE(nullptr, Page);
  EXPECT_EQ(PagePlugin::FAutoFilter, Page->GetFlags());
  // An unused instance saves a record of four ints, 16 bytes: version 100, default set, default 0
  // and no pairs.
  EXPECT_EQ(EmptyCountRecord(), SavedState(*P));
}

TEST(PageErrorsModuleTest, CreateInstanceDataMakesNothing) {
  const PluginDesc& D = PageErrorsDesc();
  int Data = 7;
  EXPECT_EQ(nullptr, D.CreateInstanceData(nullptr));
  EXPECT_EQ(nullptr, D.CreateInstanceData(&Data));
}

TEST(PageErrorsModuleTest, InstancesShareNoCounts) {
  std::unique_ptr<PagePlugin> A = NewInstance();
  std::unique_ptr<PagePlugin> B = NewInstance();
  ASSERT_NE(nullptr, A);
  ASSERT_NE(nullptr, B);
  CountAccess(*A, 404, "/a.html", 2);
  // B is checked after A has counted and before B has, so a table shared between instances would
  // show up here as A's two hits.
  EXPECT_EQ(EmptyCountRecord(), SavedState(*B));
  CountAccess(*B, 500, "/b.html");
  // A key is the status, a tab and the URL, and two accesses to the same page make one pair with
  // the count 2.
  EXPECT_EQ(CountRecord(100, {{"404\t/a.html", 2}}), SavedState(*A));
  EXPECT_EQ(CountRecord(100, {{"500\t/b.html", 1}}), SavedState(*B));
}

// Cell texts are handed to the host's writer as they stand, so they appear in its HTML
// whatever the markup around them.
TEST(PageErrorsModuleTest, ReportThroughTheHostWriterHoldsTheCells) {
  std::unique_ptr<PagePlugin> P = NewInstance();
  ASSERT_NE(nullptr, P);
  CountAccess(*P, 404, "/x.html", 3);
  CountAccess(*P, 500, "/a&b", 1);
  VarTable Params(nullptr, 17);
  std::ostringstream O;
  P->OutputHTML(O, Params);
  const std::string HTML = O.str();
  EXPECT_THAT(HTML, HasSubstr("Error Code - Web Page URL:"));
  EXPECT_THAT(HTML, HasSubstr("Hits:"));
  const std::size_t First = HTML.find("404 -  <a href='/x.html'>/x.html</a>");
  // The ampersand is escaped exactly once, in the link and in its text. This has happened before
  // the cell reaches the writer; escaping again there would give "&amp;amp;".
  const std::size_t Second = HTML.find("500 -  <a href='/a&amp;b'>/a&amp;b</a>");
  ASSERT_NE(std::string::npos, First);
  ASSERT_NE(std::string::npos, Second);
  // The row with 3 hits comes before the row with 1.
  EXPECT_LT(First, Second);
}

// Content decides whether the file exists: null leaves it missing, while "" creates it with no
// bytes. FileName is used in every case to build the path, so it must not be null.
struct BadModuleCase {
  const char* What;
  const char* FileName;  // created in a fresh directory; null: not created
  const char* Content;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as raw bytes, pointer values among them.
void PrintTo(const BadModuleCase& C, std::ostream* O) { *O << C.What; }

class BadModuleFileTest : public ::testing::TestWithParam<BadModuleCase> {};

TEST_P(BadModuleFileTest, IsReportedByNameAndRegistersNothing) {
  // The start-up comes first so that the count is compared with the real plug-in already
  // registered.
  Loaded();
  const int Before = PluginRegistry::Instance().GetCount();
  TempDir Dir;
  const BadModuleCase& C = GetParam();
  if (C.Content != nullptr) Dir.Write(C.FileName, C.Content);
  const std::string Path = Dir.File(C.FileName);

  std::ostringstream M;
  const ModuleLoadResult R = ModuleLoader::LoadModule(Path, M);
  EXPECT_EQ(Path, R.Path);
  EXPECT_FALSE(R.Loaded);
  EXPECT_EQ(0, R.Registered);
  EXPECT_FALSE(R.Error.empty());
  EXPECT_THAT(M.str(), HasSubstr(Path));
  // The reason in the result is also part of the message, so a caller that only shows M loses
  // nothing.
  EXPECT_THAT(M.str(), HasSubstr(R.Error));
  EXPECT_EQ(Before, PluginRegistry::Instance().GetCount());
}

// The cases fail at different points: no ELF magic, no bytes at all, a header cut off after seven
// bytes, and no file. What becomes part of the test name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Files, BadModuleFileTest,
                         ::testing::Values(BadModuleCase{"TextFile", "x.so", "not a module\n"},
                                           BadModuleCase{"EmptyFile", "empty.so", ""},
                                           BadModuleCase{"ElfHeaderOnly", "cut.so", "\177ELF\x02\x01\x01"},
                                           BadModuleCase{"Missing", "missing.so", nullptr}),
                         [](const ::testing::TestParamInfo<BadModuleCase>& I) { return std::string(I.param.What); });

TEST(ModuleLoaderTest, UnreadableDirectoryIsOneFailedResult) {
  TempDir Dir;
  const std::string Missing = Dir.File("no-such-dir");
  std::ostringstream M;
  const std::vector<ModuleLoadResult> R = ModuleLoader::LoadDirectory(Missing, M);
  // A failed directory gives one result, not an empty list, which could be taken for a directory
  // without modules.
  ASSERT_EQ(1u, R.size());
  EXPECT_FALSE(R[0].Loaded);
  EXPECT_FALSE(R[0].Error.empty());
  EXPECT_THAT(M.str(), HasSubstr(Missing));
}

TEST(ModuleLoaderTest, ModuleWithoutPluginsIsReported) {
  Loaded();
  const int Before = PluginRegistry::Instance().GetCount();
  std::ostringstream M;
  const ModuleLoadResult R = ModuleLoader::LoadModule(NO_PLUGIN_MODULE, M);
  // Loaded says that the dynamic loader accepted the file, not that it is still resident: with
  // nothing registered the module is unloaded again, as the last check shows.
  EXPECT_TRUE(R.Loaded);
  EXPECT_EQ(0, R.Registered);
  EXPECT_FALSE(R.Error.empty());
  EXPECT_THAT(M.str(), HasSubstr(NO_PLUGIN_MODULE));
  EXPECT_THAT(M.str(), HasSubstr("registered no plug-in"));
  EXPECT_EQ(Before, PluginRegistry::Instance().GetCount());
  EXPECT_FALSE(IsLoaded(NO_PLUGIN_MODULE));
}

// A module built against other headers may lay out the classes otherwise: none of its plug-ins
// is registered (its factories, which abort, are never called), and the message names the
// module, the plug-in, both versions and the fix.
TEST(ModuleLoaderTest, ModuleOfAnotherInterfaceVersionIsRefusedAndSaysToRebuild) {
  Loaded();
  const int Before = PluginRegistry::Instance().GetCount();
  std::ostringstream M;
  ::testing::internal::CaptureStderr();
  // The refusal comes from the registry, which writes to standard error, while the loader puts its
  // reason in R.Error. Both are checked, and Loaded is true because opening the file itself
  // succeeded.
  const ModuleLoadResult R = ModuleLoader::LoadModule(OTHER_INTERFACE_MODULE, M);
  const std::string Err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(R.Loaded);
  EXPECT_EQ(0, R.Registered);
  EXPECT_THAT(R.Error, HasSubstr("plug-in interface version"));
  EXPECT_EQ(Before, PluginRegistry::Instance().GetCount());
  EXPECT_EQ(nullptr, PluginRegistry::Instance().Find("FromLaterHeaders"));
  EXPECT_EQ(nullptr, PluginRegistry::Instance().Find("FromUnversionedHeaders"));
  const std::string Module = RealPath(OTHER_INTERFACE_MODULE);
  const std::string Current = std::to_string(kPluginInterfaceVersion);
  // The module asks for two plug-ins, one a version ahead of this program and one with no version,
  // which is reported as 0. Each gets its own message and neither may be found by name.
  const std::string Later = std::to_string(kPluginInterfaceVersion + 1);
  EXPECT_THAT(Err, HasSubstr("plug-in \"FromLaterHeaders\" from " + Module +
                             " was built against plug-in interface version " + Later +
                             ", but this logreport has version " + Current));
  EXPECT_THAT(Err,
              HasSubstr("plug-in \"FromUnversionedHeaders\" from " + Module +
                        " was built against plug-in interface version 0, but this logreport has version " + Current));
  EXPECT_THAT(Err, HasSubstr("rebuild the module against this logreport's headers"));
  // The loader adds no second, misleading reason of its own.
  EXPECT_THAT(M.str(), ::testing::Not(HasSubstr("registered no plug-in")));
  // No descriptor points into the refused module, so it can be unloaded.
  EXPECT_FALSE(IsLoaded(OTHER_INTERFACE_MODULE));
}

// The registered descriptor points into the module that is loaded already, so loading that
// file once more must neither add a descriptor nor unload the module.
TEST(ModuleLoaderTest, SameModuleAgainRegistersNothingAndKeepsTheFirst) {
  const PluginDesc& D = PageErrorsDesc();
  std::ostringstream M;
  // This is another path to the file StartUp loaded through its link. Opening a resident module
  // runs no initialiser, so nothing asks to register again and the loader has to notice the repeat
  // itself.
  const ModuleLoadResult R = ModuleLoader::LoadModule(PPERRORS_MODULE, M);
  EXPECT_EQ(0, R.Registered);
  EXPECT_FALSE(R.Error.empty());
  EXPECT_THAT(M.str(), HasSubstr(PPERRORS_MODULE));
  EXPECT_THAT(M.str(), HasSubstr("already loaded"));
  EXPECT_EQ(1, PluginRegistry::Instance().GetCount());
  EXPECT_TRUE(IsLoaded(PPERRORS_MODULE));

  EXPECT_STREQ("PageErrors", D.Name);
  // Creating an instance runs code inside the module, which would crash if the second load had
  // ended by unmapping it.
  std::unique_ptr<Plugin> P(D.CreateInstance());
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(EmptyCountRecord(), SavedState(*P));
}

// A copy under another name is another module to the dynamic loader: its initialiser runs
// and asks to register "PageErrors" a second time.
TEST(ModuleLoaderTest, CopyOfTheModuleIsRefusedWithAWarning) {
  const PluginDesc& D = PageErrorsDesc();
  const std::string Original = ToStd(D.PluginSourcePath.GetDecodedName());
  TempDir Dir;
  const std::string Copy = Dir.File("PPErrorsCopy.so");
  fs::copy_file(PPERRORS_MODULE, Copy);

  std::ostringstream M;
  ::testing::internal::CaptureStderr();
  const ModuleLoadResult R = ModuleLoader::LoadModule(Copy, M);
  const std::string Warnings = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(R.Loaded);
  EXPECT_EQ(0, R.Registered);
  EXPECT_THAT(M.str(), HasSubstr(Copy));
  EXPECT_THAT(Warnings, HasSubstr("\"PageErrors\""));
  EXPECT_THAT(Warnings, HasSubstr("already registered"));
  // The warning names the file that holds the name already, so the two modules in conflict can be
  // told apart.
  EXPECT_THAT(Warnings, HasSubstr(Original));
  EXPECT_EQ(1, PluginRegistry::Instance().GetCount());
  EXPECT_FALSE(IsLoaded(Copy));
  EXPECT_TRUE(IsLoaded(PPERRORS_MODULE));
  // The refused registration must not overwrite the first descriptor, whose path and factory still
  // have to lead to the original module after the copy is unloaded.
  EXPECT_EQ(Original, ToStd(D.PluginSourcePath.GetDecodedName()));
  std::unique_ptr<Plugin> P(D.CreateInstance());
  ASSERT_NE(nullptr, P);
  EXPECT_EQ("PageErrors", ToStd(P->GetName()));
}

}  // namespace
