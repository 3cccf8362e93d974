// A ring of the caller's pointers with one iteration position: elements are inserted
// right after the position, and an iteration runs once around from where it starts.
// Holds pointers only; not thread-safe.
#ifndef TPSV_CIRCULAR_H
#define TPSV_CIRCULAR_H

struct listElement {
    void *element;
    listElement *next; // a lone element points to itself
};

class CircularList {
public:
    CircularList() = default;
    ~CircularList() { removeAllElements(); }
    CircularList(const CircularList &) = delete;
    CircularList &operator=(const CircularList &) = delete;

    // Into an empty list e becomes the only element and every position points at it;
    // otherwise e goes right after the present position, which stays where it is.
    void addElement(void *e);
    // Starts an iteration at the present position; its element, or null when empty.
    void *startIteration();
    void *startWhereLeftOff() { return startIteration(); }
    // Advances; null once the iteration is back at its start, else the element. Valid
    // only after a start on a non-empty list.
    void *getNextElement();
    // Puts both positions back on the head.
    void endIteration();
    // Frees every ring element (not what they point to); the list is then empty.
    void removeAllElements();

private:
    listElement *head = nullptr;
    listElement *presentPosition = nullptr;
    listElement *startPosition = nullptr;
};

#endif
