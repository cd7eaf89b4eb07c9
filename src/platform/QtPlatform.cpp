#include "platform/QtPlatform.h"
