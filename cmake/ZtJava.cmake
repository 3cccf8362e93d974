# The JDK of the Java bindings and their tests: Debian's default-java (tools/install-deps
# installs default-jdk), found through JAVA_HOME so that another JDK on the machine is
# never taken instead. Gives javac and add_jar (UseJava), jni.h (JNI_INCLUDE_DIRS) and
# ZT_JAVA, the java program the tests and benchmarks run.
set(ZT_JAVA_HOME /usr/lib/jvm/default-java)
if(NOT EXISTS ${ZT_JAVA_HOME}/bin/javac)
  message(FATAL_ERROR "no JDK in ${ZT_JAVA_HOME}: tools/install-deps installs Debian's default-jdk")
endif()
set(ENV{JAVA_HOME} ${ZT_JAVA_HOME})
set(JAVA_HOME ${ZT_JAVA_HOME})
find_package(Java 17 REQUIRED COMPONENTS Development)
find_package(JNI REQUIRED)
include(UseJava)
set(ZT_JAVA ${ZT_JAVA_HOME}/bin/java)
