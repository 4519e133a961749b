#ifndef LOGREPORT_LINKEDLIST_H
#define LOGREPORT_LINKEDLIST_H

#include <cstdint>
#include <ostream>
#include <type_traits>

#include "Object.h"

template <class T>
class LinkedList;
template <class T>
class LinkedListIterator;

namespace linkedlist_detail {

// Elements compare and print through Object when they are classes; a pointer element is
// only an address: compared as an unsigned number, printed as a pointer, never followed.
template <class T>
int CompareElements(const T& A, const T& B) {
  if constexpr (std::is_pointer_v<T>) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(A);
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(B);
    return a > b ? 1 : (a == b ? 0 : -1);
  } else {
    if (A > B) return 1;
    if (A == B) return 0;
    return -1;
  }
}

template <class T>
bool ElementsEqual(const T& A, const T& B) {
  if constexpr (std::is_pointer_v<T>) {
    return A == B;
  } else {
    return (A == B) != 0;
  }
}

template <class T>
std::ostream& PrintElement(std::ostream& o, const T& E) {
  if constexpr (std::is_pointer_v<T>) {
    return o << static_cast<const void*>(E);
  } else {
    return o << E;
  }
}

// The sort's comparison when the caller gives none: 1 when *A sorts after *B.
template <class T>
int DefaultCompare(T* A, T* B) {
  return (*A > *B) ? 1 : 0;
}

}  // namespace linkedlist_detail

// A node of a LinkedList: one element held by value and the links to its neighbours.
// A node belongs to at most one list; the list that holds it owns it.
template <class T>
class LLLink : public Object {
 public:
  explicit LLLink(const T& data) : Data(data), next(nullptr), prev(nullptr) {}
  ~LLLink() override {}

  LLLink<T>* GetNext() const { return next; }
  LLLink<T>* GetPrev() const { return prev; }

  // L must be an LLLink<T>.  1, 0 or -1 as this node's element compares with L's.
  int Compare(const Object& L) const override {
    return linkedlist_detail::CompareElements(Data, static_cast<const LLLink<T>&>(L).Data);
  }
  std::ostream& print(std::ostream& o) const override { return linkedlist_detail::PrintElement(o, Data); }

  T Data;
  LLLink<T>* next;  // null at the tail
  LLLink<T>* prev;  // null at the head

 private:
  LLLink(const LLLink&) = delete;
  LLLink& operator=(const LLLink&) = delete;
};

// A doubly linked list that owns its nodes and counts them.  Not thread-safe.
// The node forms of AddToHead/AddToTail take a node that is in no list; RemoveNode and
// UnlinkNode take a node of this list.  Neither is checked.
template <class T>
class LinkedList : public Object {
 public:
  LinkedList() : head(nullptr), tail(nullptr), NumNodes(0) {}
  ~LinkedList() override { ClearList(); }

  LLLink<T>* GetHead() const { return head; }
  LLLink<T>* GetTail() const { return tail; }
  int GetLength() const { return NumNodes; }
  int IsEmpty() const { return head == nullptr ? 1 : 0; }

  void AddToHead(LLLink<T>* Node) {
    if (head == nullptr) {
      head = tail = Node;
      Node->next = Node->prev = nullptr;
    } else {
      Node->prev = nullptr;
      Node->next = head;
      head->prev = Node;
      head = Node;
    }
    NumNodes++;
  }

  void AddToTail(LLLink<T>* Node) {
    if (tail == nullptr) {
      AddToHead(Node);
      return;
    }
    Node->next = nullptr;
    Node->prev = tail;
    tail->next = Node;
    tail = Node;
    NumNodes++;
  }

  // Each makes one node holding a copy of Data.  If the allocation or the copy throws, the
  // node's memory is released and the list is unchanged.
  void AddToHead(const T& Data) { AddToHead(new LLLink<T>(Data)); }
  void AddToTail(const T& Data) { AddToTail(new LLLink<T>(Data)); }

  void RemoveNode(LLLink<T>* Node) {
    if (Node == nullptr) return;
    Unlink(Node);
    delete Node;
    NumNodes--;
  }

  // Takes Node out without destroying it; the caller owns it.  Its own links stay as they
  // were.
  void UnlinkNode(LLLink<T>* Node) {
    if (Node == nullptr) return;
    Unlink(Node);
    NumNodes--;
  }

  void RemoveHead() { RemoveNode(head); }
  void RemoveTail() { RemoveNode(tail); }

  void ClearList() {
    while (head != nullptr) RemoveHead();
  }

  // Destroys every node equal to Link.  Returns 1 when none matched, 0 otherwise.
  int RemoveMatchingNodes(const LLLink<T>& Link) {
    int NodeNotFound = 1;
    // Link may be a node of this list; the walk still compares with it, so it goes last.
    LLLink<T>* Self = nullptr;
    LLLink<T>* Current = head;
    while (Current != nullptr) {
      if (*Current == Link) {
        LLLink<T>* Prev = Current->prev;
        if (Current == &Link) {
          UnlinkNode(Current);
          Self = Current;
        } else {
          RemoveNode(Current);
        }
        NodeNotFound = 0;
        Current = Prev != nullptr ? Prev->next : head;
      } else {
        Current = Current->next;
      }
    }
    delete Self;
    return NodeNotFound;
  }

  // The first node from the head whose element equals data, the element being the left
  // operand; null when there is none.
  LLLink<T>* SearchList(const T& data) const {
    for (LLLink<T>* Result = head; Result != nullptr; Result = Result->next) {
      if (linkedlist_detail::ElementsEqual(Result->Data, data)) return Result;
    }
    return nullptr;
  }

  // Compares the head elements only; 0 when either list is empty.
  int Compare(const Object& L) const override {
    const LinkedList<T>& Other = static_cast<const LinkedList<T>&>(L);
    if (head == nullptr || Other.head == nullptr) return 0;
    return head->Compare(*Other.head);
  }

  // The elements from head to tail with nothing between them.
  std::ostream& print(std::ostream& stream) const override {
    for (LLLink<T>* Node = head; Node != nullptr; Node = Node->next) Node->print(stream);
    return stream;
  }

  LinkedListIterator<T> GetIterator() const { return LinkedListIterator<T>(*this); }

  // Merge sort that only relinks nodes: no element is copied, made or destroyed, and nothing
  // is allocated.  CompareFN(x, y) non-zero means x goes after y; null sorts ascending by
  // the elements' Compare.  Equal elements end up in the reverse of their earlier order.
  void Sort(int (*CompareFN)(T*, T*)) {
    if (CompareFN == nullptr) CompareFN = linkedlist_detail::DefaultCompare<T>;
    MergeSort(*this, CompareFN);
  }

 private:
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  void Unlink(LLLink<T>* Node) {
    if (head == Node) head = Node->next;
    if (tail == Node) tail = Node->prev;
    if (Node->next != nullptr) Node->next->prev = Node->prev;
    if (Node->prev != nullptr) Node->prev->next = Node->next;
  }

  static void MoveHeadToTail(LinkedList<T>& From, LinkedList<T>& To) {
    LLLink<T>* Node = From.head;
    From.UnlinkNode(Node);
    To.AddToTail(Node);
  }

  void MergeSort(LinkedList<T>& List, int (*CompareFN)(T*, T*)) {
    const int Length = List.GetLength();
    if (Length == 0 || Length == 1) return;
    LinkedList<T> A;
    LinkedList<T> B;
    for (int i = 0; i < Length / 2; i++) MoveHeadToTail(List, A);
    while (List.head != nullptr) MoveHeadToTail(List, B);
    MergeSort(A, CompareFN);
    MergeSort(B, CompareFN);
    while (A.head != nullptr && B.head != nullptr) {
      LLLink<T>* Node = A.head;
      LLLink<T>* NodeB = B.head;
      if (CompareFN(&NodeB->Data, &Node->Data) != 0) {
        MoveHeadToTail(A, List);
      } else {
        MoveHeadToTail(B, List);
      }
    }
    while (A.head != nullptr) MoveHeadToTail(A, List);
    while (B.head != nullptr) MoveHeadToTail(B, List);
  }

  LLLink<T>* head;  // null exactly when the list is empty
  LLLink<T>* tail;  // null exactly when the list is empty
  int NumNodes;
};

// Walks a list from its head.  A small value: copy it freely.  It stays usable only while
// its list exists and its current node is still linked into it.
template <class T>
class LinkedListIterator {
 public:
  explicit LinkedListIterator(const LinkedList<T>& ll) : Link(nullptr), LL(&ll) { (*this)++; }
  LinkedListIterator(const LinkedListIterator<T>& LLI) : Link(LLI.Link), LL(LLI.LL) {}
  LinkedListIterator<T>& operator=(const LinkedListIterator<T>& LLI) {
    Link = LLI.Link;
    LL = LLI.LL;
    return *this;
  }

  // Advances to the next node; past the tail it stands at no node, and one more advance
  // puts it on the head again.  Returns the iterator in its new position.
  LinkedListIterator<T> operator++(int) {
    Link = Link != nullptr ? Link->next : LL->GetHead();
    return *this;
  }

  operator int() const { return Link != nullptr ? 1 : 0; }

  // REQUIRES: the iterator stands at a node.
  T* operator->() { return &Link->Data; }
  T& operator*() { return Link->Data; }

 private:
  LLLink<T>* Link;  // null when at no node
  const LinkedList<T>* LL;
};

#endif  // LOGREPORT_LINKEDLIST_H
