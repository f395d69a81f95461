/*
 * Defines the storage for the interface id declared in the header.
 */
#include "controller/ReaperHostApplication.h"

namespace KorvaneQV
{

DEF_CLASS_IID(IReaperHostApplication)

} // namespace KorvaneQV
