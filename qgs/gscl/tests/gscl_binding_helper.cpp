// The first dispatch of a process: "one" from one thread, "two" from two threads at
// once. Prints the dispatch results; the binding aborts when it cannot load.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <gscl.h>

namespace {

pthread_barrier_t start;

void *dispatch(void *)
{
    pthread_barrier_wait(&start);
    kestiv_gscl_V1::GSDispatcher d;
    const gr_sv_rc_t rc = d.dispatch(GR_SV_NON_BLOCKING);
    printf("dispatch rc=%d\n", rc);
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 && strcmp(argv[1], "two") == 0 ? 2 : 1;
    pthread_barrier_init(&start, nullptr, n);
    pthread_t t[2];
    for (int i = 0; i < n; ++i)
        pthread_create(&t[i], nullptr, dispatch, nullptr);
    for (int i = 0; i < n; ++i)
        pthread_join(t[i], nullptr);
    return 0;
}
