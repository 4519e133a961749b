// A loadable module that registers no plug-in, for the loader's tests: it loads cleanly and
// must still be reported.
extern "C" int LogreportTestModuleWithoutPlugins() { return 0; }
