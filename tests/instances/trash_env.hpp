#pragma once
#include <filesystem>

// The trash folder that GIO uses in this test process.
std::filesystem::path trash_dir();
