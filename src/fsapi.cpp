// The recursive search of a folder tree for video files.
#include "fsapi.h"

void ScanVideoFiles(const std::string& Folder, std::vector<std::string>& List)
{
    (void)Folder;
    (void)List;
}
