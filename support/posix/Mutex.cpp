/*
 * Implements Mutex as a thin wrapper over one default-attribute pthread mutex.
 */
#include "support/Mutex.h"

Mutex::Mutex()
{
    pthread_mutex_init(&handle, nullptr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&handle);
}

void Mutex::lock()
{
    pthread_mutex_lock(&handle);
}

void Mutex::unlock()
{
    pthread_mutex_unlock(&handle);
}
