/*
 * Defines the text from KVEX_VERSION_TEXT, a macro the build must supply.
 */
#include "core/Config/VersionText.h"

const char VersionText[] = KVEX_VERSION_TEXT;
