#pragma once
// True when the current user may change machine settings: on families without accounts every user
// may; here, when the process runs as root (effective user id 0). Membership of an administrators'
// group alone grants the running process nothing.
bool IsAdministrator();
