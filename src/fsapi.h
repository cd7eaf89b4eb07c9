// The recursive search of a folder tree for video files.
#pragma once

#include <string>
#include <vector>

// Appends to List the full path of every .wmv, .mpg and .avi file in Folder and all
// folders below it, in walk order: a folder's own files, then each subfolder in turn.
void ScanVideoFiles(const std::string& Folder, std::vector<std::string>& List);
