// Commands.h: the open and save commands' file rules and their non-JPEG branches, shared by the
// windows and the command-line program (the JPEG branches are in JpegCommands.h).
#pragma once

#include "platform/Graphics.h"

#include <string>

namespace monoka {

// A JPEG name by the open and save commands' rule: the extension, dot included,
// exactly ".jpg", ".JPG", ".jpeg" or ".JPEG" (case-sensitive: ".Jpg" is not one).
bool IsJpegFileName(const std::string& FileName);
// A PNG name: ".png" in any letter case.
bool IsPngFileName(const std::string& FileName);

// The non-JPEG branch of the open command: a PNG file by its content, every other
// name as a bitmap file. Into receives the picture (24 bits).
void LoadPictureFile(const std::string& FileName, TBitmap& Into);
// The non-JPEG branch of the save command: a real PNG file for a .png name, a bitmap
// file otherwise. The file is replaced only when it was written completely.
// An empty picture writes nothing.
void SavePictureFile(TBitmap& Picture, const std::string& FileName);

}  // namespace monoka
