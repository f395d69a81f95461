/*
 * Derives two effective values from the stored settings, changing none.
 */
#include "engine/QvSettings.h"

bool QvSettings::declickStageWanted() const
{
    return deClick || deCrackle;
}

double QvSettings::negativeThresholdDb() const
{
    return link ? thresholdPos : thresholdNeg;
}
