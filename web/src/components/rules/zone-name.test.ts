import { describe, expect, it } from 'vitest';
import { createZoneSchema, deleteZoneSchema, firstProblem, renameZoneSchema } from './zone-name';

describe('zone name rules', () => {
  it.each([
    ['', 'Name is required'],
    ['Bar', 'Name must be at least 4 characters long'],
    ['Hall', null],
    ['x'.repeat(100), null],
    ['x'.repeat(101), 'Name must be at most 100 characters long'],
  ])('creating %j: %j', (name, problem) => {
    expect(firstProblem(createZoneSchema, { name })).toBe(problem);
  });

  it.each([
    [{ id: 'z1', name: 'Lobby' }, null],
    [{ id: '', name: 'Lobby' }, 'Zone ID is required'],
    [{ id: 'z1', name: 'Lob' }, 'Name must be at least 4 characters long'],
  ])('renaming %j: %j', (zone, problem) => {
    expect(firstProblem(renameZoneSchema, zone)).toBe(problem);
  });

  it.each([
    [{ id: 'z1', name: 'Lobby' }, null],
    [{ id: '', name: 'Lobby' }, 'ID is required'],
    [{ id: 'z1', name: 'ab' }, 'Name must be at least 4 characters long'],
  ])('deleting %j: %j', (zone, problem) => {
    expect(firstProblem(deleteZoneSchema, zone)).toBe(problem);
  });
});
