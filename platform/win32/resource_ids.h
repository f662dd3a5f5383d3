// Identifiers of the resources quillon.exe carries, shared by quillon.rc and the shell.
#pragma once

#define QLN_IDI_PROGRAM 1
