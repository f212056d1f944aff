// The XML document model in one include: the nodes, the document with its parser and writer, the codecs.
#pragma once

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLDefs.h"
#include "xml/SBXMLDocument.h"
#include "xml/SBXMLNodes.h"
