// A program the environment tests start through exec, so that it inherits the test's
// environment as any child would. It prints one line: the result codes and the
// identifier of what it was asked to do.
//   fc_env_child inherit-push TEXT   take the environment over, then record TEXT
//   fc_env_child test                only test whether it owns an environment
//   fc_env_child cmd-push TEXT       record TEXT on behalf of its parent
#include <stdio.h>
#include <string.h>

#include <ffdc.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (strcmp(argv[1], "test") == 0) {
        printf("%d\n", fc_test_stack_1());
        return 0;
    }
    if (argc < 3)
        return 2;
    int init = 0;
    if (strcmp(argv[1], "inherit-push") == 0)
        init = fc_init_1(FC_STACK_INHERIT);
    else if (strcmp(argv[1], "cmd-push") != 0)
        return 2;
    fc_eid_t id = {};
    int (*push)(fc_eid_t *, const char *, const char *, const char *, const char *,
                const char *, int, void *, const char *, const char *, const char *, int, int,
                const char *, ...) = init == 0 && strcmp(argv[1], "cmd-push") == 0
                                         ? fc_push_stack_cmd_1
                                         : fc_push_stack_1;
    int rc = push(&id, nullptr, "child", "zt_tests", "fc_env_child.cpp", "1.1", __LINE__,
                  nullptr, "child details", nullptr, "ffdc.cat", 1, 2, "child says %1$s",
                  argv[2]);
    printf("%d %d %s\n", init, rc, id);
    return 0;
}
