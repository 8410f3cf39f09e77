#include "ui/account/zorvastringconstant.h"
