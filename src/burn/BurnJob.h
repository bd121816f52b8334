// The burn job's worker threads, as seen from outside the job.
#pragma once

// Burn workers started and not yet finished: counted from the Burn command that
// starts one until its thread has returned from BurnJobProc and released every
// object of the job. A job's end reaches the dialog shortly before its worker
// is done, so whoever tears down what a worker uses waits for this to read 0.
int RunningBurnJobs();
