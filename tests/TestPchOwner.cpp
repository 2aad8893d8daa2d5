// Owns the precompiled header that every test program reuses (see CMakeLists.txt); it holds no
// tests, and ctest never runs it.
