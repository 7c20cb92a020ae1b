#pragma once
// The faces the sensor dialogs serve and call: dlgkit's dialog, contents and
// caption faces, and the device module's servant and dialog faces.
// sensordev's header still declares its own copies of the caption and
// contents faces under the same names; they are renamed on the way in, so
// that dlgkit's (the ones the caption window answers) are the ones used here.
#include "dlgkit/DlgFaces.h"

// NOLINTBEGIN(readability-identifier-naming): the macros carry the faces' own names
#define ContentsDialog SensorDevContentsDialog
#define CaptionDialog SensorDevCaptionDialog
#define ClientCaptionDialog SensorDevClientCaptionDialog
#define CommonDialogs SensorDevCommonDialogs
#include "sensordev/SensorDevFaces.h"
#undef ContentsDialog
#undef CaptionDialog
#undef ClientCaptionDialog
#undef CommonDialogs
// NOLINTEND(readability-identifier-naming)
