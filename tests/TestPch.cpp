// Holds nothing: the program that compiles the precompiled test headers once for every test
// (tests/CMakeLists.txt); it runs no test.
