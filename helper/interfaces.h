// When what tavnik-helper knows of its network namespace's interfaces must be forgotten:
// the kernel's link and IPv4 address events, read from a socket that the helper polls
// beside its requests, so that no signal is needed to learn of them.
#pragma once

// Opens the events' socket (non-blocking, close-on-exec): its descriptor, for poll, or
// a negative errno.
int helper_interfaces_watch();

// Reads every event queued on it: 1 when any came, or some were lost because the socket
// ran over (ENOBUFS), and what was known of the interfaces is to be forgotten; 0 when
// none had come; a negative errno when the events can no longer be read.
int helper_interfaces_catch_up(int events);
