// Keeps the public headers of the XML engine compiling together while their implementation grows.
#include "xml/SBXMLCore.h"
#include "xml/SBXMLTransform.h"
#include "platform/Charset.h"
