// The whole Windows subset.
#pragma once
#include <win/kernel.h>
#include <win/sync.h>
#include <win/files.h>
#include <win/fault.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/message.h>
#include <win/window.h>
#include <win/input.h>
#include <win/mdi.h>
#include <win/menu.h>
#include <win/treeview.h>
#include <win/system.h>
#include <win/dialogs.h>
#include <win/gdi.h>
#include <win/picture.h>
