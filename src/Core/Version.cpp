#include "Core/Version.h"
