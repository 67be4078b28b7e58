#include "app/media/VideoPane.h"
