// The product's choice of slot reader, made by linking this file: the platform's.
#include "RTASSentry.h"

SlotReader &daemonSlotReader()
{
    return platformSlotReader();
}
