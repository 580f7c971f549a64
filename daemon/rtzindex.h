// The indexes kept together with the daemon's two lists, so that routing
// costs what a request's own matches cost: contexts by id (the most recent
// context with an id is found at once) and registrations by kind (a multicast
// visits only the registrations of its kind). The lists' order still decides:
// each index keeps its entries most recent first, as the lists do.
#pragma once

#include <cstdint>

struct ClientContext;
struct IpcContextId;
struct IpcDispatchId;

// c has just become the head of TheContextList.
void RtzIndexAddContext(ClientContext *c);
// c is being taken out of TheContextList.
void RtzIndexRemoveContext(ClientContext *c);
// The most recent context whose id is identical (IpcContextIdCompare 127, the
// context's id as pattern) to id, or null.
ClientContext *RtzIndexContextOf(const IpcContextId *id);

// r has just become the head of TheDispatchList.
void RtzIndexAddRegistration(IpcDispatchId *r);
// r is being taken out of TheDispatchList.
void RtzIndexRemoveRegistration(IpcDispatchId *r);
// The most recent registration of kind, or null; the next ones follow
// through kindNext, in TheDispatchList's order.
IpcDispatchId *RtzIndexRegistrations(int32_t kind);

// Empties both indexes and frees their tables (with the lists, in tests).
void RtzIndexReset();
