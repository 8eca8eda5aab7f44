// --combine REPORT...: the job reports of a run split into jobs, read as
// the one run over all of their files.
#pragma once

// Prints the totals of each report's last complete run, and names every
// report whose last run did not finish (no summary, or an interrupted one)
// with the files it was listed, which are unscanned. Given the whole list
// the jobs were handed out from (List, or null), every name of it that no
// finished job had is named unscanned. Returns the exit status one run over
// everything would have: 2 when a job or a file was not done.
int CombineReports(char** Names, int Count, const char* List);
