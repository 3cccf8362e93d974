// The circular list; its ring elements are allocated directly, not counted.
#include <tpsv_circular.h>

// Elements sit in a singly linked ring, and a new one goes right after the present position, so
// adding A, B and C with no iteration between them gives the ring A, C, B. startIteration marks
// the present position as the stopping point, and getNextElement advances until it meets that mark
// again.
void CircularList::addElement(void *e)
{
    listElement *n = new listElement{e, nullptr};
    if (head == nullptr) {
        n->next = n;
        head = presentPosition = startPosition = n;
        return;
    }
    n->next = presentPosition->next;
    presentPosition->next = n;
}

void *CircularList::startIteration()
{
    startPosition = presentPosition;
    return startPosition != nullptr ? startPosition->element : nullptr;
}

void *CircularList::getNextElement()
{
    if (presentPosition == nullptr)
        return nullptr;
    presentPosition = presentPosition->next;
    // When this returns null the position is back at the start, so a further call begins another
    // lap.
    return presentPosition == startPosition ? nullptr : presentPosition->element;
}

void CircularList::endIteration()
{
    presentPosition = startPosition = head;
}

void CircularList::removeAllElements()
{
    if (head != nullptr) {
        listElement *e = head->next;
        while (e != head) {
            listElement *next = e->next;
            delete e;
            e = next;
        }
        delete head;
    }
    head = presentPosition = startPosition = nullptr;
}
