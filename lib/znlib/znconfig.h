// The library's switches in one table, read from the environment in one place:
// every module asks here instead of reading a variable where it uses it.
#pragma once

// The switches. Every one counts as set when its variable is set and not
// empty; a value of 512 characters or more counts as set with the empty text
// (as znGetEnv gives it). The table in znconfig.cpp names each one, its
// default, who reads it and whether the reader fixes it for the process.
enum ZnSwitch {
    znCfgMemDbg,        // ZN_MEMDBG: tracked allocation, recorded clean-ups, no free lists
    znCfgPurify,        // ZN_PURIFY: plain allocation, recorded clean-ups, no free lists or pool
    znCfgMemWatch,      // ZN_MEMWATCH: the memory tag whose blocks are watched
    znCfgMemFlDisable,  // ZN_MEMFLDISABLE: no free lists
    znCfgBlockSize,     // ZN_BLOCKSIZE: the free lists' chunk size
    znCfgStrDisable,    // ZN_STRDISABLE: no string pool
    znCfgLogDir,        // ZN_LOGDIR: the error log's folder
    znCfgMsgNoVersion,  // ZN_MSGNOVERSION: a catalog's failed version check is a warning
    znCfgMsgFileDbg,    // ZN_MSGFILEDBG: a failed catalog lookup delivers its explanation
    znCfgSendTimeout,   // RTZ_SEND_TIMEOUT: the daemon's send timeout (daemon/rtzmembers)
    znCfgSlowMs,        // RTZ_SLOW_MS: the daemon's slow bound (daemon/rtzmembers)
    znCfgLocalHost,     // RTZ_LOCAL_HOST: the local host name (ipc/ipcrec), else the build's
    znCfgCount          // the number of switches
};

// The value of the switch: its text (valid for the process, until znConfigSet
// changes it), or null when it is not set. The first call of any function of
// this file reads every switch of the table from the environment at once; the
// environment is not read again.
const char *znConfigText(ZnSwitch which);
// True when the switch is set (znConfigText is not null).
bool znConfigIsSet(ZnSwitch which);
// The switch's environment variable, for messages ("ZN_LOGDIR").
const char *znConfigName(ZnSwitch which);

// For tests: gives the switch value (copied; null or empty: not set; 512
// characters or more: set with the empty text) as if the environment had held
// it when the table was read. A module that has already fixed its setting (see
// the table) does not see the change.
void znConfigSet(ZnSwitch which, const char *value);
