#pragma once
// True when the manifest file beside the executable ("taluvo.exe.manifest") exists as a file.
bool CheckManifest();
