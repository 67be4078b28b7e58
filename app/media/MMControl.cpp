#include "app/media/MMControl.h"
