#include "engine/QvSettings.h"
