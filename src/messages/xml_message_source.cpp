#include "messages/xml_message_source.h"
