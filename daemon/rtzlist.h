// The daemon's two list shapes, written once: a queue (singly linked, oldest
// at head, newest at tail) and a doubly linked list with its head. A node is
// any record with the links named below.
#pragma once

// Puts node at the tail of the queue head..tail (node->next is made null).
template <typename Node>
void RtzFifoAppend(Node *&head, Node *&tail, Node *node) {
    node->next = nullptr;
    if (tail != nullptr)
        tail->next = node;
    else
        head = node;
    tail = node;
}

// Takes node out of the doubly linked list at head (links prev and next);
// node's own links are left as they were.
template <typename Node>
void RtzListUnlink(Node *&head, Node *node) {
    if (node->next != nullptr) node->next->prev = node->prev;
    if (node->prev != nullptr) node->prev->next = node->next;
    if (head == node) head = node->next;
}
