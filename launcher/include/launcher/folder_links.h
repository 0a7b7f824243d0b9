// Folder paths as file URLs for the system's file manager.
#pragma once

#include <filesystem>
#include <string>

// True with url set when folder names an existing folder; otherwise false with a readable error.
bool launcher_directory_url(const char* folder, std::string& url, std::string& error);
// The percent-encoded file URL of any path (its existence is not checked).
std::string launcher_directory_path_url(const std::filesystem::path& path);
