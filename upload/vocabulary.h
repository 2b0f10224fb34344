// Field names and fixed values of the upload script's forms. The engine uses no others.
// They are the service's own, kept letter for letter, odd spellings included; do not
// correct them.
#pragma once

namespace vocabulary {
constexpr const char SUID[] = "SUID";
constexpr const char mode[] = "mode";
constexpr const char clientMode[] = "DrovikClient";
constexpr const char albumMode[] = "Pellory";
constexpr const char successfulUploads[] = "successfulUploads";
constexpr const char one[] = "1";
constexpr const char funct[] = "funct";
constexpr const char uploadFunct[] = "Upload";
constexpr const char overwriteFunct[] = "Overwrite";
constexpr const char destDir[] = "destDir";
constexpr const char currentDir[] = "currentDir";
constexpr const char file[] = "file";
constexpr const char fsize[] = "fsize";
constexpr const char sFile[] = "sFile";
constexpr const char op[] = "op";
constexpr const char overwriteSelected[] = "OverwriteSelected";
}
