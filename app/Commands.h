// Commands.h: the open and save commands' file rules and their non-JPEG branches, shared by the
// windows and the command-line program (the JPEG branches are in JpegCommands.h).
#pragma once

#include "formats/PhotoFiles.h"
#include "platform/Graphics.h"

#include <string>

namespace monoka {

// A JPEG name by the open and save commands' rule: the extension, dot included,
// exactly ".jpg", ".JPG", ".jpeg" or ".JPEG" (case-sensitive: ".Jpg" is not one).
bool IsJpegFileName(const std::string& FileName);
// A PNG name: ".png" in any letter case.
bool IsPngFileName(const std::string& FileName);

class TExifInfo;

// The photo reader a file's first bytes call for (HEIC, AVIF, WebP, TIFF), whatever its name, or
// pkUnknown for every other file and for one that cannot be read (its open then says why).
TPhotoKind PhotoKindToOpen(const std::string& FileName);

// The open command for a photo of such a kind: its picture into Shown (and, sharing the pixels,
// Unconverted when given), then its metadata into Exif. A failure passes out, Shown untouched.
void OpenPhotoPicture(const std::string& FileName, TPhotoKind Kind, TBitmap& Shown, TBitmap* Unconverted, TExifInfo& Exif);

// The non-JPEG branch of the open command: a PNG file by its content, every other
// name as a bitmap file. Into receives the picture (24 bits).
void LoadPictureFile(const std::string& FileName, TBitmap& Into);
// The non-JPEG branch of the save command: a real PNG file for a .png name, a bitmap
// file otherwise. The file is replaced only when it was written completely.
// An empty picture writes nothing.
void SavePictureFile(TBitmap& Picture, const std::string& FileName);

}  // namespace monoka
