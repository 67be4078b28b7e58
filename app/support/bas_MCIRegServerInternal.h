#pragma once
// The registration with the control library named: the program uses MciControlLibrary; tests pass
// libraries of their own that answer each result code.
extern const char* const MciControlLibrary;
bool RegisterMciControlFrom(const char* library, bool silent);
