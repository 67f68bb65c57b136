// LWO reader: any bytes. It must end, and a model it accepts holds only
// indices that point inside itself.
#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImportFuzzOne(&KX_Lib::LWO_Parse, data, size);
  return 0;
}
