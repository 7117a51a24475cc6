// Play and record control: the play file or list, playout, recordings and their files.

#include "controller/clivelib.h"

void CLiveLib::CheckAutoRecord() { }

void CLiveLib::UpdateRecordName(const QString&) { }
