// SystemClipboard.h: the platform layer's clipboard joined to the desktop's clipboard through Qt.
#pragma once

namespace monoka {

// From now on a bitmap put on TClipboard goes to the system clipboard as an image, and a bitmap
// asked of TClipboard comes from the image on the system clipboard (none when it holds no image).
// Needs the application object; call it once at start-up.
void ConnectSystemClipboard();

}  // namespace monoka
