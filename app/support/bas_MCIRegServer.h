#pragma once
// Registers the multimedia control once per machine (needs root). True when it counts as registered.
bool RegisterMciControl(bool silent);
