/* The driver library is made of tvcore; this file gives the target a source. */
